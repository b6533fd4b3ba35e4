#pragma once
// Hooks the cloud windows to the main window's Cloud tile.

namespace qk {

// Registers the Cloud tile's opener; the executable calls it before the program starts.
void registerCloudWindows();

} // namespace qk
