import sys
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
def add3(a, b, c):
    return a + b + c
for _ in range(rounds):
    total = 0
    for i in range(1, 1000001):
        total = add3(total, i, 1)
print(total)
