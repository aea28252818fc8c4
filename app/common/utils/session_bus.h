#pragma once

namespace morvi {

// Whether a session bus could be reached at all: a named address, the user's bus socket, or an X
// display to start one on (as the D-Bus clients do). Asked before touching QDBusConnection, whose
// first use starts a thread of its own. Always true off Linux.
bool sessionBusPossible();

} // namespace morvi
