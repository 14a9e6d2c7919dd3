// The --dump-setup action: the settings file start-up would write, printed instead of written.
#include "core/setup_dump.h"

#include <cstring>
#include <memory>

#include "record/defaults.h"
#include "record/setup.h"
#include "record/works.h"

int DumpSetup(FILE* out) {
  auto works = std::make_unique<Works>();
  SetupText setup{};
  works->setup = &setup;
  InitGlobalVar(works.get());
  LoadSetupFile(works.get(), false);
  VerifyTemperature(works.get());
  // The passphrase is a secret: it is printed hidden, never in the clear.
  if (works->Passphrase[0] != '\0') strcpy(works->Passphrase, "********");
  char text[kSetupFileMax];
  size_t len = FormatSetup(works.get(), text, sizeof text);
  fwrite(text, 1, len, out);
  return 0;
}
