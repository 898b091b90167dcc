// The interface's meta-object (its changed() signal) is built with this unit.
#include "app/connection/screen_connection.h"
