#pragma once
// The per-user folders of the program, read from the environment once, by
// main, before any thread starts (setenv on another thread would race).
#include <filesystem>
#include <optional>

// $LOCALAPPDATA if set, else $XDG_DATA_HOME, else ~/.local/share; nothing
// when none of them can be had. Reads the environment on every call.
std::optional<std::filesystem::path> findLocalAppDataFolder();
// $HOME, else the account's home folder.
std::optional<std::filesystem::path> findProfileFolder();

// Fixes the settings folder (the per-user folder + "Halvio") for the run.
void resolveSettingsFolder();
