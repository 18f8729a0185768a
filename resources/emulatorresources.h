#pragma once

// Registers the emulator's images and style sheet, compiled into the static library
// `emulatorresources`: ":/style.qss", the lamps ":/off.png" and ":/on.png", the canvas tile
// ":/bg.png", the window icon ":/icon_48x48.ico" and the scroll-bar images under ":/images/".
// Needs no QCoreApplication; calling it more than once is harmless.
void initEmulatorResources();
