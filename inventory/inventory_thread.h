// The inventory request thread "TiroDILReqHandlerThread": takes inventory requests (TIRO_DIL_REQ)
// and ECU answers from the queue of its own name, one inventory at a time, and answers whoever
// asked when the inventory is written.
#pragma once

// Thread body; the argument is the zero-filled 8-byte block start-up hands over.
void* TIRO_Handle_ReqstDil(void* arg);
