// The inventory data blob: the identification values of the module that the inventory carries
// (MAC addresses, ECU identifiers), kept under one lock.
#pragma once

#include "platform/fwk_types.h"

struct VSOutboundDiagResponsetoApp;

// Own queue 769 (BT_SERVICE_MAC_RES) and "WIFI_MID" 771 (WIFI_SERVICE_MAC_RES): the MAC texts.
eFwkStatus TIRO_DIL_UpdateBtMAC(HFWKAPP hApp);
eFwkStatus TIRO_DIL_UpdateWiFiMAC(HFWKAPP hApp);

// Inventory thread: stores the answer to one of the head unit's data-blob identifier requests.
void TIRO_Process_DataBolb_Status(const VSOutboundDiagResponsetoApp* answer);
