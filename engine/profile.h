// profile.h - the build profile: the one place where vndos32 and vndos differ.
//
// Both programs come from the same sources; the profile is chosen at compile time by
// VEK_PROFILE_DOS16 (vndos) or its absence (vndos32). Language integers are 32 bits in
// both; what differs is named here and tested where it is used.
#pragma once
#include "vek.h"

#if defined(VEK_PROFILE_DOS16)
inline constexpr bool PROFILE_DOS16 = true;
inline constexpr const char* PROFILE_PROGRAM = "VNDOS";
inline constexpr const char* PROFILE_DEFINE = "_DOS_";
inline constexpr int PROFILE_VALIST_SIZE = 6;
#else
inline constexpr bool PROFILE_DOS16 = false;
inline constexpr const char* PROFILE_PROGRAM = "VNDOS32";
inline constexpr const char* PROFILE_DEFINE = "_DOS32_";
inline constexpr int PROFILE_VALIST_SIZE = 8;
#endif

inline constexpr int VERSION_MAJOR_NUMBER = ENGINE_VERSION_MAJOR;
inline constexpr int VERSION_MINOR_NUMBER = ENGINE_VERSION_MINOR;
inline constexpr const char* VERSION_TEXT = "1";  // the build's version text
