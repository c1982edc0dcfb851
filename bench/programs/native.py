import sys
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
# distances from the middle of each run of 1000, capped at 300, summed
for _ in range(rounds):
    i = 0
    total = 0
    while i < 1000000:
        d = abs(i % 1000 - 500)
        total = total + min(d, 300)
        i = i + 1
print(total)
