"""A short tour of velmors: a key from the environment, a few tokens, and two rejections."""

import os

import velmors

os.environ.setdefault("VELMORS_DEMO_KEY", "18446744073709551557")
velmor = velmors.Velmor(7, key_env="VELMORS_DEMO_KEY")
print(f"Velmor(7, key_env='VELMORS_DEMO_KEY') with VELMORS_DEMO_KEY={os.environ['VELMORS_DEMO_KEY']}\n")

texts = [b"hello", "Grüße aus Köln, 東京 and ✓".encode(), b""]
tokens = []
for data in texts:
    token = velmor.encrypt(data)
    tokens.append(token)
    back = velmor.decrypt(token)
    print(f"{data!r}\n  -> {token}\n  -> {back!r}  round trip {'ok' if back == data else 'FAILED'}\n")

offset, body, tag = tokens[0].split(".")
tampered = f"{offset}.{body[:-2]}{'A' if body[-2] != 'A' else 'B'}{body[-1]}.{tag}"
for label, attempt in [
    ("tampered body", lambda: velmor.decrypt(tampered)),
    ("foreign key", lambda: velmors.Velmor(7, key=12345).decrypt(tokens[0])),
    ("not a token", lambda: velmor.decrypt("hello")),
    ("not UTF-8", lambda: velmor.encrypt(b"\xff\xfe")),
]:
    try:
        attempt()
        print(f"{label}: accepted (unexpected)")
    except ValueError as error:
        print(f"{label}: ValueError: {error}")
