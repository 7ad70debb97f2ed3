// The worker that makes the loopback host's requests: the browser's reading of a large answer (a run's
// transaction, twice 2 MB) and its parse then take no task of the page's thread, which receives the value.
import { fetchExchange } from "./exchange";
import { serveExchange, type Port } from "./worker_wire";

serveExchange(self as unknown as Port, fetchExchange((input, init) => fetch(input, init)));
