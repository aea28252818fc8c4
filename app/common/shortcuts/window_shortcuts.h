#pragma once

#include <vector>

#include "common/shortcuts/command_service.h"
#include "common/shortcuts/shortcut_service.h"

namespace morvi {

// The program's 64 commands and their fixed bindings, in table order.
std::vector<CommandDefinition> windowCommands();
std::vector<ShortcutDefinition> windowShortcuts();

// Registers both tables; does nothing unless both services are registered.
void registerWindowShortcuts();

} // namespace morvi
