// The table of everything a pass carries to the next: one line per field,
// record by record, with the name it has in a state file. The writer, the
// reader and the checks all walk this one list, so a new per-pass variable is
// one line here (and a new format version when old files lack it).
//
// A visitor V provides:
//   v.scalar(name, int& | double& | bool&, Check)   one `name = value` line
//   v.list(name, std::vector<T*>)                   `name = v1 v2 ...` (fixed length)
//   v.types(name, TypeArr<T>&)                      `name = ...`, one value per layer type
//   v.nodes(name, NodeArr<T>&, Check)               a table of nodes 1..n and the face n+1
// Check names the physical range a value must lie in when it is read.
#pragma once

#include <vector>

#include "model/model.h"

namespace talvern {

enum class Check {
  none,
  count,      // a node count: 0 .. nd - 1
  positive,   // above 0 (thicknesses; node rows 1..n only)
  kelvin,     // a temperature, not below 0 K (node rows 1..n only)
  water,      // a bulk water density, 0 .. density of water (node rows 1..n only)
  nonneg,     // 0 or above
};

template <class V>
void state_fields(Model& m, V& v) {
  Column& c = m.col;
  LayerTypes& lt = m.lt;
  MetState& met = m.met;
  SfcFlux& sf = m.sf;
  StepCtl& st = m.st;
  // The outcome of the last step is stored as the two flags of earlier
  // versions: st.repeat for a rejection by the step control, solver_retry for
  // one by the heat solver alone. The outcome is rebuilt from them after the
  // visit (a writer rebuilds the one it wrote).
  bool repeat = st.outcome == StepOutcome::rejected_by_convergence;
  bool solver_retry = st.outcome == StepOutcome::rejected_by_solver;
  RunStats& rs = m.rs;
  MetSaved& ms = m.metsaved;
  WaterBudget& wb = m.budget;

  // Layer types: their number and kinds must match the parameter file; the
  // rest are the values a run changes (node counts, albedo, surface terms).
  v.scalar("lt.ln", lt.ln, Check::none);
  v.types("lt.lcode", lt.lcode);
  v.types("lt.nnode", lt.nnode);
  v.types("lt.alb", lt.alb);
  v.types("lt.vfac", lt.vfac);
  v.types("lt.logz0", lt.logz0);
  v.types("lt.logzh", lt.logzh);
  v.types("lt.logze", lt.logze);
  v.scalar("pc.rhoair", m.sf.rhoair, Check::positive);

  // Column scalars.
  v.scalar("col.n", c.n, Check::count);
  v.scalar("col.nsoil", c.nsoil, Check::count);
  v.scalar("col.nold", c.nold, Check::count);
  v.scalar("col.nosnow", c.nosnow, Check::none);
  v.scalar("col.zsoil", c.zsoil, Check::none);
  v.scalar("col.hsnow", c.hsnow, Check::nonneg);

  // Step control.
  v.scalar("st.dt", st.dt, Check::positive);
  v.scalar("st.dto", st.dto, Check::nonneg);
  v.scalar("st.dtsum", st.dtsum, Check::nonneg);
  v.scalar("st.nstep", st.nstep, Check::none);
  v.scalar("st.ngood", st.ngood, Check::none);
  v.scalar("st.repeat", repeat, Check::none);
  v.scalar("st.pdone", st.pdone, Check::none);
  v.scalar("st.iter", st.iter, Check::nonneg);
  v.scalar("st.iper", st.iper, Check::nonneg);
  v.scalar("st.init", st.init, Check::none);
  v.scalar("st.inew", st.inew, Check::none);
  v.scalar("st.iwet", st.iwet, Check::none);
  v.scalar("st.thintop", st.thintop, Check::none);
  v.scalar("st.newnode", st.newnode, Check::none);
  v.scalar("solver_retry", solver_retry, Check::none);
  st.outcome = repeat         ? StepOutcome::rejected_by_convergence
               : solver_retry ? StepOutcome::rejected_by_solver
                              : StepOutcome::accepted;

  // Met values of the last period's end and their interpolation.
  v.scalar("met.iyear", met.iyear, Check::none);
  v.scalar("met.jday", met.jday, Check::none);
  v.scalar("met.ihour", met.ihour, Check::none);
  v.scalar("met.imin", met.imin, Check::none);
  v.scalar("met.tkair", met.tkair, Check::kelvin);
  v.scalar("met.tkairo", met.tkairo, Check::kelvin);
  v.scalar("met.rh", met.rh, Check::none);
  v.scalar("met.rhold", met.rhold, Check::none);
  v.scalar("met.wnsp", met.wnsp, Check::none);
  v.scalar("met.wnspo", met.wnspo, Check::none);
  v.scalar("met.qli", met.qli, Check::none);
  v.scalar("met.qlio", met.qlio, Check::none);
  v.scalar("met.qsi", met.qsi, Check::none);
  v.scalar("met.qsio", met.qsio, Check::none);
  v.scalar("met.qsr", met.qsr, Check::none);
  v.scalar("met.qsro", met.qsro, Check::none);
  v.scalar("met.qsnet", met.qsnet, Check::none);
  v.scalar("met.qsneto", met.qsneto, Check::none);
  v.scalar("met.prcp", met.prcp, Check::none);
  v.scalar("met.prcpo", met.prcpo, Check::none);
  v.scalar("met.tprcp", met.tprcp, Check::none);
  v.scalar("met.tprcpo", met.tprcpo, Check::none);
  v.scalar("met.rainrate", met.rainrate, Check::none);
  v.scalar("met.rainrateo", met.rainrateo, Check::none);
  v.scalar("met.snowrate", met.snowrate, Check::none);
  v.scalar("met.snowrateo", met.snowrateo, Check::none);
  v.scalar("met.flprcp", met.flprcp, Check::none);
  v.scalar("met.iptype", met.iptype, Check::none);
  v.scalar("met.bnsnow", met.bnsnow, Check::none);
  v.scalar("met.bisnow", met.bisnow, Check::none);
  v.scalar("met.blsnow", met.blsnow, Check::none);
  v.scalar("met.dnsnow", met.dnsnow, Check::none);
  v.scalar("met.fclear", met.fclear, Check::none);
  v.scalar("met.ceiling", met.ceiling, Check::none);
  v.list("met.radmet", std::vector<double*>{&met.radmet[1], &met.radmet[2], &met.radmet[3]});
  v.list("met.cloud", std::vector<double*>{&met.cloud[1], &met.cloud[2], &met.cloud[3]});
  v.list("met.icltyp", std::vector<int*>{&met.icltyp[1], &met.icltyp[2], &met.icltyp[3]});
  v.scalar("met.tm", met.tm, Check::none);
  v.scalar("met.tmsg", met.tmsg, Check::none);
  v.scalar("met.isnowp", met.isnowp, Check::none);
  v.scalar("met.newday", met.newday, Check::none);
  v.scalar("met.ionset", met.ionset, Check::none);
  v.scalar("met.dtkair", met.dtkair, Check::none);
  v.scalar("met.drh", met.drh, Check::none);
  v.scalar("met.dwnsp", met.dwnsp, Check::none);
  v.scalar("met.dqli", met.dqli, Check::none);
  v.scalar("met.dqsnet", met.dqsnet, Check::none);
  v.scalar("met.dtprcp", met.dtprcp, Check::none);
  v.scalar("met.dprcp", met.dprcp, Check::none);

  // What the met reader keeps between periods.
  v.scalar("metsaved.rgr", ms.rgr, Check::none);
  v.scalar("metsaved.fv", ms.fv, Check::none);
  v.scalar("metsaved.avisd", ms.avisd, Check::none);
  v.scalar("metsaved.anird", ms.anird, Check::none);
  v.scalar("metsaved.avisb", ms.avisb, Check::none);
  v.scalar("metsaved.anirb", ms.anirb, Check::none);
  v.scalar("metsaved.albw", ms.albw, Check::none);
  v.scalar("metsaved.fdif", ms.fdif, Check::none);
  v.scalar("metsaved.qdir", ms.qdir, Check::none);
  v.scalar("metsaved.qdif", ms.qdif, Check::none);
  v.scalar("metsaved.cosz", ms.cosz, Check::none);
  v.scalar("metsaved.hang", ms.hang, Check::none);
  v.scalar("metsaved.mu", ms.mu, Check::none);
  v.scalar("metsaved.sind", ms.sind, Check::none);
  v.scalar("metsaved.cosd", ms.cosd, Check::none);
  v.scalar("metsaved.tnoon", ms.tnoon, Check::none);
  v.scalar("metsaved.edist", ms.edist, Check::none);
  v.scalar("metsaved.fm", ms.fm, Check::none);
  v.scalar("metsaved.fh", ms.fh, Check::none);
  v.scalar("metsaved.sinz", ms.sinz, Check::none);
  v.scalar("metsaved.dazim", ms.dazim, Check::none);
  v.scalar("metsaved.cosdaz", ms.cosdaz, Check::none);
  v.scalar("metsaved.coss", ms.coss, Check::none);
  v.scalar("metsaved.sins", ms.sins, Check::none);
  v.scalar("metsaved.qdirs", ms.qdirs, Check::none);
  v.scalar("metsaved.qdifs", ms.qdifs, Check::none);
  v.scalar("metsaved.qref", ms.qref, Check::none);
  v.scalar("metsaved.slope.dh", ms.slope.dh, Check::none);
  v.scalar("metsaved.sky.lk", ms.sky.lk, Check::none);
  v.scalar("metsaved.calc.tsec", ms.calc.tsec, Check::none);
  v.scalar("metsaved.tmread.lday", ms.tmread.lday, Check::none);
  v.scalar("metsaved.tmread.lhour", ms.tmread.lhour, Check::none);
  v.scalar("metsaved.tmread.lmin", ms.tmread.lmin, Check::none);
  v.scalar("metsaved.tmread.headskipped", ms.tmread.headskipped, Check::none);

  // Surface exchange, old and new level.
  v.scalar("sf.ea", sf.ea, Check::none);
  v.scalar("sf.eao", sf.eao, Check::none);
  v.scalar("sf.es", sf.es, Check::none);
  v.scalar("sf.eso", sf.eso, Check::none);
  v.scalar("sf.tsest", sf.tsest, Check::none);
  v.scalar("sf.esest", sf.esest, Check::none);
  v.scalar("sf.hsen", sf.hsen, Check::none);
  v.scalar("sf.hseno", sf.hseno, Check::none);
  v.scalar("sf.hlat", sf.hlat, Check::none);
  v.scalar("sf.hlato", sf.hlato, Check::none);
  v.scalar("sf.sigt3", sf.sigt3, Check::none);
  v.scalar("sf.sigt3o", sf.sigt3o, Check::none);
  v.scalar("sf.qlwnet", sf.qlwnet, Check::none);
  v.scalar("sf.qlwneto", sf.qlwneto, Check::none);
  v.scalar("sf.qsen", sf.qsen, Check::none);
  v.scalar("sf.qseno", sf.qseno, Check::none);
  v.scalar("sf.qlat", sf.qlat, Check::none);
  v.scalar("sf.qlato", sf.qlato, Check::none);
  v.scalar("sf.qprcp", sf.qprcp, Check::none);
  v.scalar("sf.qprcpo", sf.qprcpo, Check::none);
  v.scalar("sf.qgrnd", sf.qgrnd, Check::none);
  v.scalar("sf.qgrndo", sf.qgrndo, Check::none);
  v.scalar("sf.qsurf", sf.qsurf, Check::none);
  v.scalar("sf.qtop0", sf.qtop0, Check::none);
  v.scalar("sf.qtop1", sf.qtop1, Check::none);
  v.scalar("sf.qnbot", sf.qnbot, Check::none);
  v.scalar("sf.qnboto", sf.qnboto, Check::none);
  v.scalar("qturb.lower", m.qturb.lower, Check::none);
  v.scalar("qturb.upper", m.qturb.upper, Check::none);
  v.scalar("qturb.zh", m.qturb.zh, Check::none);
  v.scalar("qturb.ze", m.qturb.ze, Check::none);

  // Step judgement notices, the budget-table header, the flow stretches.
  v.scalar("conv.msgt", m.conv.msgt, Check::none);
  v.scalar("conv.msgs", m.conv.msgs, Check::none);
  v.scalar("flux.header_due", m.flux.header_due, Check::none);
  v.scalar("fs.nseg", m.fs.nseg, Check::none);
  std::vector<int*> nlim;  // top and bottom node of every stretch slot
  for (int j = 1; j <= nsegmax; ++j) {
    nlim.push_back(&m.fs.nlim[static_cast<std::size_t>(j)][1]);
    nlim.push_back(&m.fs.nlim[static_cast<std::size_t>(j)][2]);
  }
  v.list("fs.nlim", nlim);

  // Accumulators of the reports and of the water budget (season totals). The
  // outflow since the last report line, rs.uflow, is 0 at every period end.
  v.scalar("rs.sqerr", rs.sqerr, Check::nonneg);
  v.scalar("rs.terr", rs.terr, Check::none);
  v.scalar("rs.rmserr", rs.rmserr, Check::nonneg);
  v.scalar("rs.ubpass", rs.ubpass, Check::none);
  v.scalar("rs.ifout", rs.ifout, Check::none);
  v.scalar("budget.w0", wb.w0, Check::nonneg);
  v.scalar("budget.prcp", wb.prcp, Check::none);
  v.scalar("budget.base", wb.base, Check::none);
  v.scalar("budget.vapour", wb.vapour, Check::none);

  // Node arrays, both levels.
  v.nodes("ltype", c.ltype, Check::none);
  v.nodes("dz", c.dz, Check::positive);
  v.nodes("dzo", c.dzo, Check::positive);
  v.nodes("z", c.z, Check::none);
  v.nodes("t", c.t, Check::kelvin);
  v.nodes("to", c.to, Check::kelvin);
  v.nodes("td", c.td, Check::none);
  v.nodes("td13", c.td13, Check::none);
  v.nodes("ci", c.ci, Check::none);
  v.nodes("ct", c.ct, Check::none);
  v.nodes("thk", c.thk, Check::none);
  v.nodes("akn", c.akn, Check::none);
  v.nodes("acv", c.acv, Check::none);
  v.nodes("cdt", c.cdt, Check::none);
  v.nodes("bb", c.bb, Check::none);
  v.nodes("bbo", c.bbo, Check::none);
  v.nodes("hliq", c.hliq, Check::none);
  v.nodes("hliqo", c.hliqo, Check::none);
  v.nodes("hflow", c.hflow, Check::none);
  v.nodes("dbldt", c.dbldt, Check::none);
  v.nodes("tfac", c.tfac, Check::none);
  v.nodes("toff", c.toff, Check::none);
  v.nodes("melt", c.melt, Check::none);
  v.nodes("bw", c.bw, Check::water);
  v.nodes("bwo", c.bwo, Check::water);
  v.nodes("bl", c.bl, Check::none);
  v.nodes("blo", c.blo, Check::none);
  v.nodes("bi", c.bi, Check::none);
  v.nodes("bt", c.bt, Check::none);
  v.nodes("mass", c.mass, Check::none);
  v.nodes("fl", c.fl, Check::none);
  v.nodes("flo", c.flo, Check::none);
  v.nodes("dlf", c.dlf, Check::none);
  v.nodes("ss", c.ss, Check::none);
  v.nodes("sso", c.sso, Check::none);
  v.nodes("ssr", c.ssr, Check::none);
  v.nodes("por", c.por, Check::none);
  v.nodes("epor", c.epor, Check::none);
  v.nodes("vice", c.vice, Check::none);
  v.nodes("vliq", c.vliq, Check::none);
  v.nodes("ipond", c.ipond, Check::none);
  v.nodes("u", c.u, Check::none);
  v.nodes("uo", c.uo, Check::none);
  v.nodes("udiv", c.udiv, Check::none);
  v.nodes("vdiv", c.vdiv, Check::none);
  v.nodes("vflux", c.vflux, Check::none);
  v.nodes("dvap", c.dvap, Check::none);
  v.nodes("vstor", c.vstor, Check::none);
  v.nodes("dmdt", c.dmdt, Check::none);
  v.nodes("dzdt", c.dzdt, Check::none);
  v.nodes("compr", c.compr, Check::none);
  v.nodes("sabs", c.sabs, Check::none);
  v.nodes("sabso", c.sabso, Check::none);
  v.nodes("strans", c.strans, Check::none);
  v.nodes("d", c.d, Check::nonneg);
  v.nodes("do", c.do_, Check::nonneg);
  v.nodes("dest", c.dest, Check::none);
  v.nodes("bdm", c.bdm, Check::none);
  v.nodes("dzcmp", c.dzcmp, Check::none);
  v.nodes("idel", c.idel, Check::none);
  v.nodes("ithin", c.ithin, Check::none);
  v.nodes("ithino", c.ithino, Check::none);
}

}  // namespace talvern
