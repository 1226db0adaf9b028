# Writes the minisign seed corpus: a fresh Ed25519 key (openssl), its key file in the
# forms the agent reads, and real signatures of both kinds.
#   python3 tools/fuzz/make_minisign_seeds.py tests/fuzz-corpus/minisign
import base64, hashlib, os, subprocess, sys, tempfile, json
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
d = tempfile.mkdtemp()
pem = os.path.join(d, "k.pem")
subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", pem], check=True)
der = subprocess.run(["openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER"], check=True, capture_output=True).stdout
pub = der[-32:]
kid = bytes(range(1, 9))
def sign(msg):
    p = os.path.join(d, "m")
    open(p, "wb").write(msg)
    return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", pem, "-in", p], check=True, capture_output=True).stdout
shown = kid[::-1].hex().upper()
key_line = base64.b64encode(b"Ed" + kid + pub).decode()
key_file = f"untrusted comment: minisign public key {shown}\n{key_line}\n"
def sigfile(data, prehashed, comment, eol="\n"):
    signed = hashlib.blake2b(data).digest() if prehashed else data
    s = sign(signed)
    g = sign(s + comment.encode())
    line = base64.b64encode((b"ED" if prehashed else b"Ed") + kid + s).decode()
    return (f"untrusted comment: signature from minisign secret key{eol}{line}{eol}"
            f"trusted comment: {comment}{eol}{base64.b64encode(g).decode()}{eol}")
seeds = {
    "key-file.txt": key_file,
    "key-line.txt": key_line,
    "key-base64.txt": base64.b64encode(key_file.encode()).decode(),
    "key-crlf.txt": key_file.replace("\n", "\r\n"),
    "sig-prehashed.txt": sigfile(b"korvane 3.0.4\n", True, "timestamp:1740819600\tfile:korvane-3.0.4\thashed"),
    "sig-plain.txt": sigfile(b"korvane 3.0.4\n", False, "timestamp:1740819600\tfile:korvane-3.0.4"),
    "sig-crlf.txt": sigfile(b"x", True, "timestamp:1740819600", "\r\n"),
    "sig-base64.txt": base64.b64encode(sigfile(b"korvane", True, "timestamp:1740819600\tfile:korvane").encode()).decode(),
}
for name, text in seeds.items():
    open(os.path.join(out, name), "w", newline="").write(text)
