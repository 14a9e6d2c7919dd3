// The recovery from errors: the error key, the protection reset the amplifier is sent, the restart of failed remote operation.
#pragma once

struct Works;

// Queues the protection reset: the clear command when the amplifier reports an alarm, the
// start-up list after a micro reset, protection off, operate or standby as before, attenuator.
void ResetBiasCmd(Works* works);
// Acknowledges the reset (bit 1 of protFlags) and deletes the three tuning warnings.
void ClearDisplayError(Works* works);
// With any code listed: the protection reset, then every code but kErrExtIoOpen is deleted.
void VerificaEsistonoErrori(Works* works);
// Restarts the switched-off remote threads when remote operation failed; otherwise
// VerificaEsistonoErrori. Either way, in remote operation, a USB sample reader that ended on a
// device failure is started again once its error is cleared.
void GestErroreRemote(Works* works);
// The recovery of the error key while a protection or reset-key flag is up.
void GestErrore(Works* works);
// The error key: 1 when it acted, 0 when nothing was left to do or only a temperature
// condition is listed. The no-calibration warning is passed over: it follows the frequency.
int GPIO_Errori(Works* works);
// The end of a recovery, run by the status decoding once the resent commands have gone out; in
// remote operation an ended USB sample reader whose error it cleared is started again.
void GestErroreSerial(Works* works);
