// shell.h - the interactive shell the host runs when the command text is empty or
// names a directory.
#pragma once

struct CallContext;

// Runs the shell on the host's engine until EXIT, the end of input, a termination
// request or a failed script command; its result is always 0.
int HostRunShell(CallContext* root);
