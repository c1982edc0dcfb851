import sys
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
for _ in range(rounds):
    b = []
    for i in range(1, 1000001):
        b.append(i % 100)
    total = 0
    for _ in range(5):
        for v in b:
            total = total + v
print(total)
