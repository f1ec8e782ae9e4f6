#pragma once
// The X window system's errors, taken by handlers of our own: Xlib's default
// ones end the process at once (exit code 1), nothing saved, as soon as
// another program destroys the window ("xdotool windowclose") or the
// connection to the display breaks (the X server ends, "xkill").

struct GLFWwindow;

// Installs the handlers (again: GLFW puts Xlib's default back after calls of
// its own that grab errors). Call once the window exists, and every frame.
void WindowSystemErrorsInstall(GLFWwindow* window);
// True once the window is gone: destroyed by another program, or its
// display's connection lost. Says so in the log and on standard error once.
bool WindowSystemWindowLost();
