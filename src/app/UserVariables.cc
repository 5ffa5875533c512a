/*
 * Out-of-line destructor and empty main loop of UserVariables.
 */
#include "app/UserVariables.h"

UserVariables::~UserVariables() = default;

void UserVariables::mainLoop() {}
