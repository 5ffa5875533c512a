/*
 * Writes the masked status test once at start and then per status word.
 */
#include "controller/InhibitAlgos.h"

void InhibitAlgos::mainLoop() {
  while(true) {
    inhibitAlgos.setAndWrite((controllerStatus & ~bitmaskForInhibitAlgos) != 0 ? 1 : 0);
    readAll();
  }
}
