// Query text as the table and realtime services read it: ASCII letters, digits and * - . _ stay,
// a space becomes "+", every other byte of the UTF-8 text becomes %XX with upper-case hex.
const encoder = new TextEncoder();

function staysAsIs(byte) {
  return (
    (byte >= 0x30 && byte <= 0x39) || // 0-9
    (byte >= 0x41 && byte <= 0x5a) || // A-Z
    (byte >= 0x61 && byte <= 0x7a) || // a-z
    byte === 0x2a || // *
    byte === 0x2d || // -
    byte === 0x2e || // .
    byte === 0x5f // _
  );
}

export function formEncode(text) {
  let out = "";
  for (const byte of encoder.encode(String(text))) {
    if (staysAsIs(byte)) out += String.fromCharCode(byte);
    else if (byte === 0x20) out += "+";
    else out += "%" + byte.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

/** Builds "a=1&b=2" from [name, value] pairs, keeping their order. */
export function formEncodePairs(pairs) {
  return pairs.map(([name, value]) => `${formEncode(name)}=${formEncode(value)}`).join("&");
}
