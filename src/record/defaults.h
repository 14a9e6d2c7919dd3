// Defaults of the works record and of the program-wide variables.
#pragma once

struct Works;

// Sets every default of the record and of the program-wide variables. Called before anything
// else, by every settings load and by the restore-defaults action.
void InitGlobalVar(Works* works);
