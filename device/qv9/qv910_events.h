// The second-generation device events and user callbacks.
//
// The device library calls the handlers below on threads of its own, as
// soon as initialisation has registered them. They update the connection
// and cleaning flags and raise the user events of stQV910CallBack; the
// document handlers file each part of a document into the ring stQV910Docs.
//
// User callbacks are called outside every lock of this folder, so a
// callback may register or remove callbacks itself.
#pragma once

#include <cstdint>
#include <vector>

#include "device/qv9/qv9_state.h"

namespace vexa {

// The device-event handlers: (event number, document id, event data, a value
// the handlers ignore). A handler called with another event number logs it
// and goes on as if it were its own.
void cbQV910DeviceConnected(int32_t event, int32_t doc_id, uintptr_t data, uintptr_t context);
void cbQV910DeviceDisConnected(int32_t event, int32_t doc_id, uintptr_t data, uintptr_t context);
void cbQV910StatusChange(int32_t event, int32_t doc_id, uintptr_t data, uintptr_t context);
void cbQV910OperatorCommand(int32_t event, int32_t doc_id, uintptr_t data, uintptr_t context);
// The document handlers (code line, samples, images, completion) file the
// parts into the ring; they live in qv910_document.cc.
void cbQV910MICR(int32_t event, int32_t doc_id, uintptr_t data, uintptr_t context);
void cbQV910MICRData(int32_t event, int32_t doc_id, uintptr_t data, uintptr_t context);
void cbQV910FrontImage(int32_t event, int32_t doc_id, uintptr_t data, uintptr_t context);
void cbQV910RearImage(int32_t event, int32_t doc_id, uintptr_t data, uintptr_t context);
void cbQV910DocCompleted(int32_t event, int32_t doc_id, uintptr_t data, uintptr_t context);

// funcQV910SetUpCallBack(event, callback) is declared in qv910_calls.h:
// registers, replaces or (with none) removes the user callback of event 1
// to 8 in the packed table and sends the configuration again (QV910SetCONFIG)
// after each change; 1, or -608 when all 8 entries are in use.

// Calls every callback of the user event with the argument, in table order,
// and clears each one's flag. before_call (may be null) is logged at level 2
// before each call with the entry's index.
void FireQV910UserEvent(int32_t event, uintptr_t argument, const char* before_call = nullptr);

// The table as it stands (the packed entries only).
std::vector<QV910CallBackEntry> QV910CallBacks();

// Empties the table. Tests only.
void ClearQV910CallBacks();

// The default user callbacks that initialisation installs for events 1 to 8.
int32_t cbQV910DefaultButton1(uintptr_t value);
int32_t cbQV910DefaultButton2(uintptr_t value);
int32_t cbQV910DefaultButton3(uintptr_t value);
int32_t cbQV910DefaultButton4(uintptr_t value);
int32_t cbQV910DefaultCleanDone(uintptr_t value);
int32_t cbQV910DefaultCleanAbort(uintptr_t value);
int32_t cbQV910DefaultDisconnect(uintptr_t value);
int32_t cbQV910DefaultConnect(uintptr_t value);
// The default callback of user event 1 to 8.
QV910UserCallback QV910DefaultCallBack(int32_t event);

}  // namespace vexa
