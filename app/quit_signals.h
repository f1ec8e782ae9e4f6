#pragma once
// Ctrl+C and SIGTERM end either mode through the normal close (files written
// as on a window close). SDL installs handlers of its own that swallow both
// once audio starts: they are switched off and ours take their place.

// Installs the handlers and tells SDL not to install its own.
void QuitSignalsInstall();
// True once SIGINT or SIGTERM arrived.
bool QuitSignalRequested();
