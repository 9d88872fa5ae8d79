// message.h - the engine's message catalogue and the single path every error takes.
//
// An error is reported once: the text (a catalogue entry or a built-in's own text),
// "Error near FILE:LINE [FUNC()]." and up to five "from" lines are handed to the host's
// ErrorMessage callback and the context's RunState becomes RUN_ERROR; every executor
// and caller then unwinds by testing RunState. Catalogue indices are fixed: the names
// below carry the message number they stand for.
#pragma once
#include "vek.h"

struct CallContext;

enum MessageIndex {
  MSG_NONE = 0,
  MSG_WORD_BLOCK = 1,
  MSG_WORD_CALL = 2,
  MSG_WORD_GROUPING = 3,
  MSG_WORD_ARRAY = 4,
  MSG_WORD_CONDITIONAL = 5,
  E0001 = 6,
  E0002 = 7,
  E1001 = 8,
  E1002 = 9,
  E1003 = 10,
  E1004 = 11,
  E1005 = 12,
  E1006 = 13,
  E1007 = 14,
  E1013 = 15,
  E1014 = 16,
  E1101 = 17,
  E1102 = 18,
  E1103 = 19,
  E1104 = 20,
  E1105 = 21,
  E1106 = 22,
  E1107 = 23,
  E1201 = 24,
  E1202 = 25,
  E1203 = 26,
  E1204 = 27,
  E1205 = 28,
  E1206 = 29,
  E1207 = 30,
  E1208 = 31,
  E1209 = 32,
  E1401 = 33,
  E1402 = 34,
  E1403 = 35,
  E1404 = 36,
  E1405 = 37,
  E1501 = 38,
  E1502 = 39,
  E1503 = 40,
  E1504 = 41,
  E1505 = 42,
  E1506 = 43,
  E1507 = 44,
  E1508 = 45,
  E1509 = 46,
  E1510 = 47,
  E1511 = 48,
  E1512 = 49,
  E1601 = 50,
  E1602 = 51,
  E1603 = 52,
  E1604 = 53,
  E1605 = 54,
  E1607 = 55,
  E1608 = 56,
  E1609 = 57,
  E1610 = 58,
  E1611 = 59,
  E1612 = 60,
  E1701 = 61,
  E1702 = 62,
  E1703 = 63,
  E1704 = 64,
  E1705 = 65,
  E8100 = 66,
  E8102 = 67,
  E8103 = 68,
  E5001 = 69,
  REASON_NOT_NULL = 70,
  REASON_NOT_ARRAY = 71,
  REASON_NUMERIC = 72,
  REASON_LONG = 73,
  REASON_BYTE = 74,
  REASON_STRING = 75,
  REASON_ARRAY = 76,
  REASON_DIMENSION = 77,
  REASON_STRUCT = 78,
  E5002 = 79,
  REASON_WHOLE = 80,
  E9000 = 81,
  E9001 = 82,
  E9200 = 83,
  E9201 = 84,
  E9202 = 85,
  E9900 = 86,
  E9901 = 87,
  E9902 = 88,
  E5118 = 89,
  MESSAGE_COUNT = 90
};

const char* MessageText(int index);
// Reports when RunState is not already RUN_ERROR (turns a pending exit into an error).
void RaiseError(CallContext* ctx, int index, ...);
// Reports only while RunState is RUN_OK.
void RaiseErrorOnce(CallContext* ctx, int index, ...);
// ReportError (any text, shown even while an error is pending) and AbortRun are declared
// in vek.h.
