import sys
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
for _ in range(rounds):
    n = 0
    for i in range(1, 35000001):
        match i % 4:
            case 0: n = n + 1
            case 1: n = n + 2
            case 2: n = n + 3
            case 3: n = n + 4
print(n)
