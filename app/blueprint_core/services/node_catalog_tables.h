/*
 * Declares a set of functions that share one signature: each takes the caller's schema list by
 * reference and returns nothing, so the runs build up in a single list. Indicator and logic types
 * are each split into two runs, with the volume type declared between the indicator halves and
 * signal and trend state types between the logic halves.
 */
#pragma once

#include "blueprint_core/services/node_catalog.h"

// The node tables, appended in runs by BlueprintNodeCatalog::buildSchemas.
namespace morvi::blueprint_tables {

using SchemaList = BlueprintNodeCatalog::SchemaList;

void appendEventTypes(SchemaList& out);        // 10
void appendMarketTypes(SchemaList& out);       // 8
void appendChartTypes(SchemaList& out);        // 16
void appendIndicatorTypesFirst(SchemaList& out);  // 27
void appendVolumeType(SchemaList& out);        // 1, category market
void appendIndicatorTypesSecond(SchemaList& out); // 8
void appendLogicTypesFirst(SchemaList& out);   // 4
void appendSignalTypes(SchemaList& out);       // 8
void appendTrendStateType(SchemaList& out);    // 1
void appendLogicTypesSecond(SchemaList& out);  // 8
void appendRiskTypes(SchemaList& out);         // 8
void appendFunctionTypes(SchemaList& out);     // 6
void appendOrderTypes(SchemaList& out);        // 7
void appendStateTypes(SchemaList& out);        // 10
void appendToolTypes(SchemaList& out);         // 14

} // namespace morvi::blueprint_tables
