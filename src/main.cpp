// tarnel: programs firmware images into the storage of USB audio and camera chips.
#include "app/tarnel_app.h"

int main(int argc, char** argv) { return app::RunTarnel(argc, argv); }
