// Stand-ins for the editors until they land: no key changes a value.
#include "panel/parameter_edit.h"

int ModifyParameter(Works*, int) { return 0; }
void ModifytabAntenna(Works*, int) {}
int ModifyIP(int, int cursor, uint8_t*) { return cursor; }
void InitVar_Default(Works*) {}
void FilterEditorKey(Works*, int) {}
void SpectrumEditorKey(Works*, int) {}
