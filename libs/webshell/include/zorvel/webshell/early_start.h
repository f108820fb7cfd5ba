#pragma once
// What the shell can settle before it is built, while the program is still
// assembling its context: the first window then waits less.

#include <string>
#include <vector>

namespace zorvel::webshell {

// Turns GTK's own GL off for the display opening in `Builder::build`: web
// views here draw without GL compositing and no widget draws with GL, so
// GTK's probe of every GLX visual (which under a software renderer also
// loads the whole GL driver on the GTK thread) is wasted work. GDK takes
// the setting in at once and the environment is left as it was, so other
// threads and child processes never see it. A GDK_GL the user set is left
// alone. Optional: a shell built without it starts all the same, only later.
// Also sets what WebKit reads for the web processes (see
// web_process_variables). Main thread, once, at process start, before any
// other thread exists (it changes the environment).
void begin_early_start();

// The variables begin_early_start set for the web processes only: programs
// opened for the user, a browser above all, are started without them.
const std::vector<std::string>& web_process_variables();

}  // namespace zorvel::webshell
