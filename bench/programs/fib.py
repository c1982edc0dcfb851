import sys
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)
for _ in range(rounds):
    f = fib(27)
print(f)
