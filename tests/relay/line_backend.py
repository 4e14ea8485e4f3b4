#!/usr/bin/env python3
"""An independent line back end for the tests, on python3-cryptography.

  line_backend.py vectors
      prints the known answers of sealing and wrapping, computed here.
  line_backend.py open '{"private_key": b64, "label": text, "wrapped": b64, "blobs": [b64, ...]}'
      unwraps the data key, opens each blob and seals one reply blob.

Answers are one JSON object on standard output.
"""
import base64
import json
import os
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

ALICE = bytes.fromhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
BOB = bytes.fromhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")


def b64(b):
    return base64.b64encode(b).decode()


def unb64(t):
    return base64.b64decode(t, validate=True)


def public_of(secret):
    return X25519PrivateKey.from_private_bytes(secret).public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)


def wrapping_key(shared, e, p, label):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=e + p, info=label.encode()).derive(shared)


def wrap_with(data_key, p, label, secret, nonce):
    e = public_of(secret)
    shared = X25519PrivateKey.from_private_bytes(secret).exchange(X25519PublicKey.from_public_bytes(p))
    return b64(b"\x01" + e + nonce + AESGCM(wrapping_key(shared, e, p, label)).encrypt(nonce, data_key, None))


def unwrap(private_key, wrapped, label):
    raw = unb64(wrapped)
    if len(raw) != 93 or raw[0] != 1:
        raise ValueError("not a wrapped key")
    e, nonce, sealed = raw[1:33], raw[33:45], raw[45:]
    priv = X25519PrivateKey.from_private_bytes(private_key)
    shared = priv.exchange(X25519PublicKey.from_public_bytes(e))
    return AESGCM(wrapping_key(shared, e, public_of(private_key), label)).decrypt(nonce, sealed, None)


def seal(key, value, nonce=None):
    nonce = nonce or os.urandom(12)
    text = json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()
    return b64(nonce + AESGCM(key).encrypt(nonce, text, None))


def unseal(key, blob):
    raw = unb64(blob.strip())
    return json.loads(AESGCM(key).decrypt(raw[:12], raw[12:], None))


def main():
    if sys.argv[1] == "vectors":
        key = bytes(range(32))
        print(json.dumps({
            "seal": seal(key, {"brief": "hi"}, bytes(range(12))),
            "wrap": wrap_with(key, public_of(BOB), "quillet-keywrap-v1", ALICE, bytes(range(12, 24))),
            "bob_public": b64(public_of(BOB)),
        }))
        return
    ask = json.loads(sys.argv[2])
    key = unwrap(unb64(ask["private_key"]), ask["wrapped"], ask["label"])
    print(json.dumps({
        "data_key": b64(key),
        "opened": [unseal(key, b) for b in ask["blobs"]],
        "sealed": seal(key, {"text": "from the back end · ✓"}),
    }, ensure_ascii=False))


if __name__ == "__main__":
    main()
