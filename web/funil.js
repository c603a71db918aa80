// The funnel's stages as the engine lists them (GET /api/funnel/stages), read once for the page:
// each with its key, its lock, how the factory's screens offer it ("lista": in the list of
// robustness stages; "um_lado": only when mining takes one side; "automatica": never, the funnel
// adds it) and its thresholds with their defaults, in the order the screens show them, naming those
// of whole numbers. A leaf: it imports only the request helper, so the shell's modules and the
// screens can all use it.
import { api } from '/web/base.js';

export const ETAPAS = await api('/api/funnel/stages').catch(() => []);
// Every stage's key, in the funnel's order.
export const NOMES_DAS_ETAPAS = ETAPAS.map((e) => e.key);
// The thresholds the engine counts in whole numbers (a field of them refuses a decimal).
export const LIMIARES_INTEIROS = new Set(ETAPAS.flatMap((e) => e.inteiros || []));

// A stage as the wizard's configuration holds it: on, locked when the stage is, its defaults.
export function etapaDoAssistente(e) {
  return { key: e.key, on: true, ...(e.lock ? { lock: true } : {}), params: { ...e.params } };
}
