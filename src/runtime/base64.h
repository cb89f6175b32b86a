// One character of base64 with the standard alphabet, for the decoders that check their input.
#pragma once

// The value 0..63 of c in the standard alphabet; -1 for any other character, "=" included.
int Base64Value(char c);
