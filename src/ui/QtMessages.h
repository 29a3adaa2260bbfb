#pragma once
// Qt's own messages through the program's log. Qt's X platform ends the process with exit(1)
// when its connection breaks, which runs static destructors while the run's threads still run;
// that message is turned into the same clean end as a lost Xlib connection (status 1).

// Installs the handler. Call before the application object is made.
void RouteQtMessages();
