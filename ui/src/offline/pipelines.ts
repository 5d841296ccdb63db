// The on-device quality options, in the order the pages show them: the engine's own table
// (src/offline/catalogue_tables.cpp), written beside the contract by tools/gen_contract.cpp
// (bridge/pipelines.gen.ts). The Zoviririz page uses each entry's id and name; the Meetings page
// reads kind, cleanup and availableMemoryGiB.
import { PIPELINES, type Pipeline } from "../bridge/pipelines.gen";

export { PIPELINES, type Pipeline, type PipelineId } from "../bridge/pipelines.gen";

/** The table's entry of an id, or undefined for an id the table lacks. */
export function pipelineById(id: string | null | undefined): Pipeline | undefined {
  return PIPELINES.find((p) => p.id === id);
}
