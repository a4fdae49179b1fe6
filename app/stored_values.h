// The values stored with the two windows for their dialog components.
#pragma once

class SkrivoDialog;

void ApplyMainWindowValues(SkrivoDialog& Skrivo1);          // TprogForm.Skrivo1
void ApplyComposeWindowValues(SkrivoDialog& SkrivoDialog1); // TSkrivoForm.SkrivoDialog1
