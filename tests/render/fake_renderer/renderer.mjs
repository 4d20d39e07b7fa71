// A stand-in for the document renderer: answers every request by its
// source. "hang" is never answered, "die" ends the process, "slow" answers
// after a while, anything else at once with a tiny PDF naming the process.
import { createInterface } from 'node:readline';

const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
const answer = () => {
  const pdf = Buffer.from(`%PDF-fake ${process.pid}`).toString('base64');
  process.stdout.write(JSON.stringify({ ok: true, pdf }) + '\n');
};
lines.on('line', (line) => {
  const { source } = JSON.parse(line);
  if (source === 'hang') return;
  if (source === 'die') process.exit(3);
  if (source === 'slow') {
    setTimeout(answer, 300);
    return;
  }
  answer();
});
