#pragma once
// Finds or creates the caller's record in KRVAUSER.FIL and applies the once-a-day rule.
void sign_in();
