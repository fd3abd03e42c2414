// The one way the system says that an entry point is not built yet. An entry point that later
// work fills in is declared in a header of the folder that will own it and has a placeholder
// definition there, which calls TIRO_NOT_BUILT once and answers the way a caller can live with:
// a refusal (-2, null, nothing sent), never an invented success. The definition is replaced in
// place when the real one lands.
#pragma once

#include "platform/fwk_types.h"

// Logs, at the error zone, "<function> is not part of this build: <consequence>".
void TIRO_LogNotBuilt(unsigned line, const char* function, const char* consequence);

#define TIRO_NOT_BUILT(consequence) TIRO_LogNotBuilt(__LINE__, __FUNCTION__, (consequence))

// The body of a handler that refuses while it is not built: logs as TIRO_NOT_BUILT, gives -2.
#define TIRO_NOT_BUILT_REFUSAL(consequence) (TIRO_NOT_BUILT(consequence), FWK_FAILURE)

// Body of a plain thread whose work is not built yet: owns the queue of that name, so that senders
// reach it, and logs every message it receives as not served. Returns when the queue closes.
void TIRO_NotBuiltReceiveLoop(const char* queueName, const char* function);
