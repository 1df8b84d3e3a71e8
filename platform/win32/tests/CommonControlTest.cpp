#include "TestWindows.h"
