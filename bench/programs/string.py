import sys
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
def build():
    s = ""
    for _ in range(1000000):
        s += "x"
    return s
for _ in range(rounds):
    s = build()
print(len(s))
