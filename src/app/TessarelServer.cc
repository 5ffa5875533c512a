/*
 * Defines the destructor of the server group out of line.
 */
#include "app/TessarelServer.h"

TessarelServer::~TessarelServer() = default;
