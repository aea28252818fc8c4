#pragma once

namespace morvi::FontDatabasePreload {

// Loads the font database on a worker thread: fontconfig's configuration and font caches, then
// Qt's family list. Called once the application object exists; later calls do nothing.
void start();

// Returns when the load is done (started here if it was not).
void wait();

} // namespace morvi::FontDatabasePreload
