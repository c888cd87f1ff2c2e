#pragma once
// The system's visual style for the windows: with the program's manifest,
// which asks for version 6 of the common controls, one initialisation of the
// common controls before any form is made is all it takes.

bool initVisualStyle();
