#pragma once

// Registers the reference viewer's resources compiled into the static library
// `referenceresources`: ":/tree.json", the pages and images under ":/files/" and the window's
// icons ":/icon.png", ":/search.png" and ":/clear.png". Calling it more than once is harmless.
void initReferenceResources();
