#pragma once
// Ctrl+C, SIGTERM and a hang-up (the terminal closed, the ssh session
// dropped) end either mode through the normal close (files written as on a
// window close). SDL installs handlers of its own that swallow SIGINT and
// SIGTERM once audio starts: they are switched off and ours take their place.
// A further signal while the program closes changes nothing: the close can
// take many seconds, and ending it there would lose every file not yet
// written. Ctrl+\ (SIGQUIT, left to the system) and SIGKILL are the ways
// out of a close that hangs: both end the run at once.

// Installs the handlers and tells SDL not to install its own. A console that
// is gone makes a write to it fail instead of ending the process.
void QuitSignalsInstall();
// True once SIGINT, SIGTERM or SIGHUP arrived. The first SIGINT or SIGTERM
// says at once on standard error that the program closes and saves: it is
// acted on only once the frame under way ends.
bool QuitSignalRequested();

// A fatal error the editor meets while it runs (audio that cannot start):
// the run closes as on a quit signal, every project saved, and ends with
// exit code 10.
void QuitForFatalError();
bool QuitForFatalErrorRequested();
