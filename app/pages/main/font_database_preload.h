#pragma once

namespace morvi::FontDatabasePreload {

// Loads the font database on a thread of its own: fontconfig's configuration and font caches at
// once (no application object needed), then, once start() is called, Qt's family list. Later calls
// do nothing.
void startConfiguration();

// Lets the load go on to Qt's family list: called once the application object exists.
void start();

// Returns when the whole load is done (started here if it was not).
void wait();

// For a process that shows no window: ends the load after fontconfig's part and returns when it is done.
void finishWithoutFamilies();

} // namespace morvi::FontDatabasePreload
