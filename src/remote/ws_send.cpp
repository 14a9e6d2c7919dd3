// The frame senders to the remote client: one unmasked binary frame per message, written whole under wsockMutex with a bounded wait.
#include "remote/ws_send.h"
