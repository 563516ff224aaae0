#include "Domain/InstallResult.h"

// InstallResult is a plain record; this file keeps the header compiled on its own.
