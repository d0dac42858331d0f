#include "app/app.h"

int main() { return kelo::app::ejecutar(); }
