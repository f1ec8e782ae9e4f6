#pragma once
// Ctrl+C, SIGTERM and a hang-up (the terminal closed, the ssh session
// dropped) end either mode through the normal close (files written as on a
// window close). SDL installs handlers of its own that swallow SIGINT and
// SIGTERM once audio starts: they are switched off and ours take their place.

// Installs the handlers and tells SDL not to install its own. A console that
// is gone makes a write to it fail instead of ending the process.
void QuitSignalsInstall();
// True once SIGINT, SIGTERM or SIGHUP arrived.
bool QuitSignalRequested();
