#include "Domain/InstallEvent.h"

// InstallEvent is a plain record; this file keeps the header compiled on its own.
