import sys
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
for _ in range(rounds):
    b = []
    for i in range(1, 1000001):
        b.append(i % 1000)
    total = 0
    for i in range(1000000):
        total = total + b[i]
print(total)
