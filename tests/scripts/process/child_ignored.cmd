# Started with SIGCHLD ignored, spawn and system still see the exit codes of their children.
perl -e '$SIG{CHLD} = "IGNORE"; exec @ARGV' @PROG@ 'printf("%d %d\n", spawn(P_WAIT, "sh", "-c", "exit 3"), system("exit 4"));'
