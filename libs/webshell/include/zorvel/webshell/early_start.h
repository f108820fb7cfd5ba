#pragma once
// What the shell can begin before it is built, while the program is still
// assembling its context: the first window then waits less.

namespace zorvel::webshell {

// Begins the shell's start early:
// - GTK's own GL is turned off for the display opening in `Builder::build`
//   (web views here draw without GL compositing and no widget draws with GL,
//   so its probe of every GLX visual is wasted work); the setting is taken
//   back as soon as GTK has read it, so child processes never see it. A
//   GDK_GL the user set is left alone.
// - The system's GL driver is loaded on a thread of its own. WebKit
//   initialises EGL on the GTK thread while the shell builds its web context,
//   and under a software renderer loading the driver (a compiler back end
//   with hundreds of thousands of relocations) is most of that wait; loaded
//   ahead, WebKit finds it in the process. Released once the shell's web
//   context exists.
// Optional: a shell built without it starts all the same, only later.
// Main thread, once, at process start, before any other thread exists (it
// changes the environment).
void begin_early_start();

}  // namespace zorvel::webshell
