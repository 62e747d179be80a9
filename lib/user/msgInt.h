/*
 * msgInt.h --
 *
 *    Shared between the pending-list half of Msg (msg.cpp) and its
 *    posting half (msgPost.cpp).
 */
#pragma once

#include "msg.h"

/* The calling thread's callback overrides (null when absent and !create). */
MsgCallbackTable *MsgGetThreadCallbacks(bool create);

/* Frees the catalogue, locale and global table; called by Msg_Exit. */
void MsgExitGlobal(void);
