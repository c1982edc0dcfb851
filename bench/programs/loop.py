import sys
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
for _ in range(rounds):
    i = 0
    s = 0
    while i < 10000000:
        s = s + i
        if s > 1000000:
            s = s - 1000000
        i = i + 1
print(s)
