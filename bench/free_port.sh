# Sourced by the load and memory scripts.
# A port nobody listens on.
free_port() {
  for _ in $(seq 1 50); do
    candidate=$(shuf -i 20000-60000 -n 1)
    if ! ss -ltnH "sport = :$candidate" | grep -q .; then echo "$candidate"; return 0; fi
  done
  return 1
}
