// Times the JavaScript RecursiveCharacterTextSplitter (900/150) on each input inside
// node, start-up excluded, and writes its chunks for comparison.
//   node trocear.mjs <repetitions> <chunks.json> <input>...
// Prints one line per input: "<input> <median ms>".
import { readFileSync, writeFileSync } from "node:fs";
import { RecursiveCharacterTextSplitter } from "@langchain/textsplitters";

const [repeticiones, salida, ...entradas] = process.argv.slice(2);
const splitter = new RecursiveCharacterTextSplitter({ chunkSize: 900, chunkOverlap: 150 });
const trozos = {};
for (const entrada of entradas) {
  const texto = readFileSync(entrada, "utf8");
  let ultimo = await splitter.splitText(texto); // warm-up
  await splitter.splitText(texto);
  const tiempos = [];
  for (let i = 0; i < Number(repeticiones); i++) {
    const t0 = process.hrtime.bigint();
    ultimo = await splitter.splitText(texto);
    tiempos.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  tiempos.sort((a, b) => a - b);
  console.log(`${entrada} ${tiempos[Math.floor(tiempos.length / 2)].toFixed(3)}`);
  trozos[entrada] = ultimo;
}
writeFileSync(salida, JSON.stringify(trozos));
